// Refusal sentences on the page: up to 50 characters, a refusal phrase and up to 50 characters,
// within one sentence and one line. Answered as a JSON array; "wrong_page" when a.aid is given
// and the page shows another listing, whose banners say nothing about this one.
(function (a) {
    try {
        if (a.aid && !onItem(a.aid)) return "wrong_page";
        var text = String(document.body ? document.body.innerText : "");
        var phrase = "入札[はがを]?(?:できません|行えません|受け付けできません|受け付けられません|お受けできません)" +
            "|入札[がはを]?制限|入札すること[はが]できません|ブラックリスト|入札者評価制限|入札者認証制限" +
            "|入札[をの]?(?:許可|拒否)";
        var re = new RegExp("[^。！!\\n\\r]{0,50}(?:" + phrase + ")[^。！!\\n\\r]{0,50}", "g");
        var out = [], m;
        while ((m = re.exec(text)) !== null && out.length < 30) {
            var s = m[0].replace(/\s+/g, " ").trim();
            if (s && out.indexOf(s) < 0) out.push(s);
            if (m[0].length === 0) re.lastIndex++;
        }
        return JSON.stringify(out);
    } catch (e) {
        return "[]";
    }
})
