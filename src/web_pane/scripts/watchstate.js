// The watch state the item page shows for a.aid: "watching", "notwatching" or "unknown". A page
// of another item answers "unknown", so a page change just before the reading is never taken
// for an un-watch of the item named.
(function (a) {
    function flat(s) {
        return String(s || "").replace(/\s+/g, "");
    }
    try {
        var m = /\/jp\/auction\/([a-z]?\d{9,})/.exec(String(location.href));
        if (!m || m[1] !== a.aid) return "unknown";
        var els = document.querySelectorAll("[aria-label]");
        for (var i = 0; i < els.length; i++) {
            var l = flat(els[i].getAttribute("aria-label"));
            if (l.indexOf("ウォッチ") < 0) continue;
            if (/削除|解除|はずす|外す/.test(l)) return "watching";
            if (/登録|追加/.test(l)) return "notwatching";
        }
        var bs = document.querySelectorAll("button, a");
        for (var j = 0; j < bs.length; j++) {
            var t = flat(bs[j].innerText || bs[j].textContent);
            if (t === "ウォッチ中" || t === "ウォッチリスト登録済み") return "watching";
        }
    } catch (e) {
    }
    return "unknown";
})
