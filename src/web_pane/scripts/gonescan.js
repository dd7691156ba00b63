// The ids of the watch-list items now shown, comma-joined: auction links that have a removal
// check box within the link or its 3 nearest ancestors. Empty on any error.
(function (a) {
    try {
        var re = /\/jp\/auction\/([a-z]?\d{9,})/;
        var seen = new Set(), ids = [];
        var links = document.querySelectorAll("a");
        for (var i = 0; i < links.length; i++) {
            var m = re.exec(String(links[i].href || links[i].getAttribute("href") || ""));
            if (!m || seen.has(m[1])) continue;
            var el = links[i], boxed = false;
            for (var k = 0; k < 4 && el && !boxed; k++, el = el.parentElement)
                if (el.querySelector("input[type=checkbox]")) boxed = true;
            if (!boxed) continue;
            seen.add(m[1]);
            ids.push(m[1]);
        }
        return ids.join(",");
    } catch (e) {
        return "";
    }
})
