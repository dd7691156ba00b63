// Turns the watch list to its next page: the first enabled link or button that reads as "next"
// is scrolled into view and clicked. Answers "clicked" or "none".
(function (a) {
    var LABELS = ["次へ", "次へ›", "次の50件", "次のページへ", "もっと見る", "Next"];
    var CLASSES = ["pagenext", "next-page", "pager-next"];
    function cls(el) {
        return String(typeof el.className === "string" ? el.className : el.getAttribute("class") || "").toLowerCase();
    }
    function label(el) {
        var t = String(el.innerText || el.textContent || "").replace(/\s+/g, "");
        if (!t) t = String(el.getAttribute("aria-label") || "").replace(/\s+/g, "");
        return t;
    }
    try {
        var els = document.querySelectorAll("a, button");
        for (var i = 0; i < els.length; i++) {
            var el = els[i];
            var c = cls(el);
            if (el.disabled === true || c.indexOf("disabled") >= 0) continue;
            var hit = LABELS.indexOf(label(el)) >= 0 || String(el.getAttribute("rel") || "").toLowerCase() === "next";
            for (var j = 0; !hit && j < CLASSES.length; j++) if (c.indexOf(CLASSES[j]) >= 0) hit = true;
            if (!hit) continue;
            el.scrollIntoView({block: "center"});
            el.click();
            return "clicked";
        }
    } catch (e) {
    }
    return "none";
})
