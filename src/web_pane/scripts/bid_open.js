// Opens the bid form. First choice: a button, link or role=button whose label is one of the
// allowed labels exactly. Fallback: a <button> (never a link, so help links are safe) with a
// short label containing 入札 and none of the denied words. With a.aid, acts only on that item's
// own page.
(function (a) {
    try {
        if (a.aid && !onItem(a.aid)) return "wrong_page";
        var els = document.querySelectorAll("button, a, [role=button]");
        for (var i = 0; i < els.length; i++) {
            var t = label(els[i]);
            if (a.allow.indexOf(t) >= 0) {
                els[i].click();
                return "opened:" + t;
            }
        }
        var bs = document.querySelectorAll("button");
        for (var j = 0; j < bs.length; j++) {
            var u = label(bs[j]);
            if (!u || u.length > 14 || u.indexOf("入札") < 0) continue;
            var bad = false;
            for (var k = 0; k < a.deny.length; k++) {
                if (u.indexOf(a.deny[k]) >= 0) {
                    bad = true;
                    break;
                }
            }
            if (bad) continue;
            bs[j].click();
            return "opened2:" + u;
        }
        return "no_bid_btn";
    } catch (e) {
        return "js_err:" + String((e && e.message) || "unknown").slice(0, 60);
    }
})
