// Ticks the removal check box of each item in a.ids and presses the list's delete button.
// Answers "clicked:<n>", "checked_no_button:<n>" or "no_checkbox".
//
// A check box counts only while the element holding it shows no other item: climbing from a row
// without one (a related item, say) would otherwise reach the first check box of the whole list,
// which belongs to somebody else's row.
(function (a) {
    var ID_RE = /\/jp\/auction\/([a-z]?\d{9,})/;
    var BUTTONS = ["選択した項目を削除", "削除する", "選択商品を削除", "削除"];
    function flat(s) {
        return String(s || "").replace(/\s+/g, "");
    }
    function idOf(link) {
        var m = ID_RE.exec(String(link.href || link.getAttribute("href") || ""));
        return m ? m[1] : "";
    }
    function onlyItem(el, id) {
        var inner = el.querySelectorAll("a");
        for (var i = 0; i < inner.length; i++) {
            var other = idOf(inner[i]);
            if (other && other !== id) return false;
        }
        return true;
    }
    function boxOf(link) {
        var li = link.closest("li");
        if (li) return li;
        var art = link.closest("article");
        if (art) return art;
        for (var el = link.parentElement; el; el = el.parentElement) {
            var c = typeof el.className === "string" ? el.className : "";
            if (el.tagName === "DIV" && c.indexOf("Product") >= 0) return el;
        }
        return link.parentElement || link;
    }
    function checkboxFor(link, id) {
        var box = boxOf(link);
        var el = box;
        for (var i = 0; i < 4 && el; i++, el = el.parentElement) {
            if (!onlyItem(el, id)) return null;
            var cb = el.querySelector("input[type=checkbox]");
            if (cb) return cb;
        }
        return null;
    }
    try {
        var links = document.querySelectorAll("a");
        var first = new Map();
        for (var i = 0; i < links.length; i++) {
            var id = idOf(links[i]);
            if (id && !first.has(id)) first.set(id, links[i]);
        }
        var n = 0;
        var ids = Array.isArray(a.ids) ? a.ids : [];
        for (var j = 0; j < ids.length; j++) {
            var link = first.get(String(ids[j]));
            if (!link) continue;
            var cb = checkboxFor(link, String(ids[j]));
            if (cb && !cb.checked) {
                cb.click();
                n++;
            }
        }
        if (n === 0) return "no_checkbox";
        var els = document.querySelectorAll("a, button");
        for (var k = 0; k < els.length; k++) {
            if (BUTTONS.indexOf(flat(els[k].innerText || els[k].textContent)) >= 0) {
                els[k].click();
                return "clicked:" + n;
            }
        }
        return "checked_no_button:" + n;
    } catch (e) {
        return "no_checkbox";
    }
})
