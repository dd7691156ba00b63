// What the site answered to the final button, read from its result layer only: the item page
// behind it may still carry the banner of an earlier round ("あなたは最高額入札者ではありません").
// "accepted" (taken, whether or not the user is now on top), "refused", "pending" (no answer
// yet, or the confirmation layer is still up) or "wrong_page".
(function (a) {
    function has(t, words) {
        for (var i = 0; i < words.length; i++) if (t.indexOf(words[i]) >= 0) return true;
        return false;
    }
    try {
        if (!onItem(a.aid)) return "wrong_page";
        var ls = layers();
        for (var n = ls.length - 1; n >= 0; n--) {
            var l = ls[n];
            // The bid form and the confirmation layer are no answer yet.
            if (l.querySelector("#inputPrice, input[type=checkbox]")) return "pending";
            var bs = l.querySelectorAll("button, input[type=submit]");
            for (var b = 0; b < bs.length; b++) {
                var u = String(bs[b].innerText || bs[b].textContent || bs[b].value || "").replace(/\s+/g, "");
                if (u === "入札する" || u === "戻る" || u === "キャンセル" || has(u, ["確定", "同意", "送信"])) return "pending";
            }
            var t = String(l.innerText || l.textContent || "").replace(/\s+/g, "");
            if (has(t, ["できません", "受け付けられません", "見直して", "もう一度", "有効期限", "ログイン", "エラー"]))
                return "refused";
            if (has(t, ["入札を受け付けました", "入札しました", "最高額入札者です", "最高額入札者ではありません",
                        "上回る入札"]))
                return "accepted";
        }
        return "pending";
    } catch (e) {
        return "pending";
    }
})
