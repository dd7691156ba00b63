// Reading of a rendered watch-list page: the user's watched items (id, title, price, picture,
// remaining time), the page data and the start of the page text, as one JSON text.
//
// Only items in the user's own list count: their boxes carry the removal check box, and
// everything at or below the first related-items heading belongs to recommendations. A page
// that shows no check boxes at all gives every item found above that heading.
(function (a) {
    var ID_RE = /\/jp\/auction\/([a-z]?\d{9,})/;
    var BADGES = ["最高額で入札中", "入札中", "高値更新", "あなたが最高額入札者", "値下げ交渉", "ウォッチ", "再出品", "削除"];
    var CUT_WORDS = ["ウォッチリストの関連商品", "チェックした商品", "閲覧履歴", "関連商品"];

    function ws(s) {
        return String(s == null ? "" : s).replace(/\s+/g, " ").trim();
    }
    function chars(s) {
        return Array.from(s).length;
    }
    function text(el) {
        return ws(el.innerText || el.textContent || "");
    }
    function idOf(link) {
        var m = ID_RE.exec(String(link.href || link.getAttribute("href") || ""));
        return m ? m[1] : "";
    }
    function pageTop(el) {
        return el.getBoundingClientRect().top + (window.scrollY || window.pageYOffset || 0);
    }
    function startsWithAny(s, words) {
        for (var i = 0; i < words.length; i++) if (s.indexOf(words[i]) === 0) return true;
        return false;
    }
    // The auction links of the page with their ids, so a box is measured without re-reading hrefs.
    var links = Array.prototype.filter.call(document.querySelectorAll("a"), function (el) {
        return String(el.href || el.getAttribute("href") || "").indexOf("/jp/auction/") >= 0;
    });
    var idByLink = new Map();
    links.forEach(function (l) {
        idByLink.set(l, idOf(l));
    });
    function distinctIds(el) {
        var seen = null;
        var inner = el.querySelectorAll("a");
        for (var i = 0; i < inner.length; i++) {
            var id = idByLink.get(inner[i]);
            if (!id) continue;
            if (seen === null) seen = id;
            else if (seen !== id) return 2;
        }
        return seen === null ? 0 : 1;
    }
    // The narrowest element that holds only this item: climb until a parent holds another item.
    function boxOf(link) {
        var cur = link;
        for (var i = 0; i < 7; i++) {
            var p = cur.parentElement;
            if (!p) break;
            if (distinctIds(p) >= 2) return cur;
            cur = p;
        }
        return cur;
    }
    function hasCheckbox(box) {
        var el = box;
        for (var i = 0; i < 4 && el; i++, el = el.parentElement)
            if (el.querySelector("input[type=checkbox]")) return true;
        return false;
    }
    function cutLine() {
        var best = null;
        var hs = document.querySelectorAll("h1, h2, h3, h4, [role=heading]");
        for (var i = 0; i < hs.length; i++) {
            var t = String(hs[i].innerText || hs[i].textContent || "").replace(/\s+/g, "");
            if (chars(t) > 20) continue;
            var hit = false;
            for (var j = 0; j < CUT_WORDS.length; j++) if (t.indexOf(CUT_WORDS[j]) >= 0) hit = true;
            if (!hit) continue;
            var y = pageTop(hs[i]);
            if (y > 60 && (best === null || y < best)) best = y;
        }
        return best;
    }
    function yen(digits) {
        var n = parseInt(String(digits).replace(/,/g, ""), 10);
        return isFinite(n) && n >= 0 ? n : 0;
    }
    function removeAll(s, part) {
        return part ? s.split(part).join(" ") : s;
    }
    // A title that advertises a price ("1円スタート") must not be read as the price: the texts of
    // the box's other links and the title are taken out first.
    function priceOf(box, title) {
        var full = text(box);
        var rest = full;
        var inner = box.querySelectorAll("a");
        for (var i = 0; i < inner.length; i++) {
            var t = text(inner[i]);
            if (chars(t) < 4) continue;
            if (/^[\d,\s¥￥]*円?$/.test(t)) continue;
            if (t.indexOf("現在") === 0) continue;
            rest = removeAll(rest, t);
        }
        rest = removeAll(rest, title);
        var m = /現在[^\d円]{0,8}(\d[\d,]*)円/.exec(rest) || /(\d[\d,]*)円/.exec(rest);
        if (m) return yen(m[1]);
        m = /(\d[\d,]*)円/.exec(removeAll(full, title));
        return m ? yen(m[1]) : 0;
    }
    function imgOf(box, link) {
        var img = box.querySelector("img") || link.querySelector("img");
        if (!img) return "";
        var src = img.getAttribute("src") ? String(img.src || "") : "";
        if (!src) src = String(img.getAttribute("data-src") || "");
        var set = String(img.getAttribute("srcset") || "").trim();
        if ((!src || src.indexOf("data:") === 0) && set) src = set.split(/\s+/)[0].replace(/,$/, "");
        return src;
    }
    function remOf(box) {
        var tm = box.querySelector("time[datetime]");
        if (tm) return String(tm.getAttribute("datetime") || "");
        var t = text(box);
        var pats = [
            /残り\s*\d+\s*日(?:\s*\d+\s*時間)?/,
            /\d+\s*日\s*\d+\s*時間/,
            /\d+\s*時間\s*\d+\s*分/,
            /\d+\s*日(?!\s*\d)/,
            /\d+\s*(?:時間|分|秒)/
        ];
        for (var i = 0; i < pats.length; i++) {
            var m = pats[i].exec(t);
            if (m) return m[0].replace(/残り/g, "").replace(/\s+/g, "");
        }
        if (t.indexOf("本日終了") >= 0 || t.indexOf("まもなく") >= 0 || t.indexOf("もうすぐ終了") >= 0)
            return "まもなく";
        return "";
    }

    var out = {url: "", title: "", nd: "", items: [], body: ""};
    try {
        out.url = String(location.href);
        out.title = String(document.title || "");
        var ndEl = document.getElementById("__NEXT_DATA__");
        out.nd = ndEl ? String(ndEl.textContent || "") : "";
        var cut = cutLine();
        var taken = new Set();
        var strict = [], loose = [];
        for (var i = 0; i < links.length; i++) {
            var link = links[i];
            var id = idByLink.get(link);
            if (!id || taken.has(id)) continue;
            var title = text(link);
            if (chars(title) < 4) continue;
            // A status badge links to the item too; the id stays free for the title link after it.
            if (startsWithAny(title, BADGES)) continue;
            taken.add(id);
            if (cut !== null && pageTop(link) >= cut) continue;
            var box = boxOf(link);
            var item = {id: id, title: title, price: priceOf(box, title), img: imgOf(box, link), rem: remOf(box)};
            loose.push(item);
            if (hasCheckbox(box)) strict.push(item);
        }
        out.items = strict.length ? strict : loose;
        var body = document.body ? ws(document.body.innerText || "") : "";
        out.body = Array.from(body).slice(0, 400).join("");
    } catch (e) {
        out.err = String((e && e.message) || "unknown").slice(0, 80);
    }
    return JSON.stringify(out);
})
