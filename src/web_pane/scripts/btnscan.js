// For a failure report: the page address and the visible button labels, those with 入札 first.
(function (a) {
    try {
        var els = document.querySelectorAll("button, a, [role=button], div[role=link]");
        var bid = [], other = [];
        for (var i = 0; i < els.length; i++) {
            var t = String(els[i].innerText || els[i].textContent || "").replace(/\s+/g, "").slice(0, 20);
            if (!t) continue;
            if (t.indexOf("入札") >= 0) {
                var e = "<" + els[i].tagName + ">" + t;
                if (bid.length < 8 && bid.indexOf(e) < 0) bid.push(e);
            }
            if (other.length < 10 && other.indexOf(t) < 0) other.push(t);
        }
        return "url:" + String(location.href).slice(0, 90) + "||入札系:" + bid.join(",") + "||" + other.join(",");
    } catch (e) {
        return "scan_err";
    }
})
