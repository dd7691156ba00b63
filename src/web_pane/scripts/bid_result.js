// The outcome of a plain bid, read from the page text.
(function (a) {
    try {
        var t = String(document.body ? document.body.innerText : "").replace(/\s+/g, " ");
        function any(words) {
            for (var i = 0; i < words.length; i++) if (t.indexOf(words[i]) >= 0) return true;
            return false;
        }
        if (any(["入札しました", "入札を受け付けました", "現在の最高額入札者です", "あなたが最高額入札者"])) return "ok";
        if (any(["最高額入札者ではありません", "上回る入札", "より高い"])) return "outbid";
        if (any(["入札を受け付けできません", "入札できません", "エラー", "ログイン", "もう一度", "見直して"])) return "ng";
        return "unknown";
    } catch (e) {
        return "unknown";
    }
})
