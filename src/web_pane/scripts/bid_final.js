// Submits the bid on the confirmation layer, and only there: the item page behind it keeps its
// own 入札する, and pressing that one while the layer is still on its way merely opens the form
// again. Store newsletter sign-ups in the layer are unticked first (consent boxes are left
// alone). The final button, in this order: a label with 同意 and 入札する/入札を確定; else one
// with 入札を確定する/入札を確定/確定する and no cancel word; else the last element labelled
// exactly 入札する. Acts only on the burst's own item page.
(function (a) {
    // An <input type=submit> carries its label in its value.
    function buttonLabel(el) {
        var t = String(el.innerText || el.textContent || el.value || "");
        return t.replace(/\s+/g, "");
    }
    function has(t, words) {
        for (var i = 0; i < words.length; i++) if (t.indexOf(words[i]) >= 0) return true;
        return false;
    }
    function pickIn(root) {
        var els = root.querySelectorAll("button, input[type=submit], a");
        for (var i = 0; i < els.length; i++) {
            var t = buttonLabel(els[i]);
            if (t.indexOf("同意") >= 0 && (t.indexOf("入札する") >= 0 || t.indexOf("入札を確定") >= 0)) return els[i];
        }
        for (var j = 0; j < els.length; j++) {
            var u = buttonLabel(els[j]);
            if (has(u, ["入札を確定する", "入札を確定", "確定する"]) && !has(u, ["取消", "取り消", "キャンセル", "やめる"]))
                return els[j];
        }
        var exact = null;
        for (var k = 0; k < els.length; k++) if (buttonLabel(els[k]) === "入札する") exact = els[k];
        return exact;
    }
    try {
        if (!onItem(a.aid)) return "wrong_page";
        var ls = layers();
        var pick = null, layer = null;
        // The newest layer is drawn last.
        for (var n = ls.length - 1; n >= 0 && !pick; n--) {
            pick = pickIn(ls[n]);
            layer = ls[n];
        }
        if (!pick) return "no_final_btn";
        var boxes = layer.querySelectorAll("input[type=checkbox]");
        var letters = ["ニュースレター", "メールマガジン", "メルマガ", "購読", "お知らせ", "キャンペーン", "申し込む"];
        for (var b = 0; b < boxes.length; b++) {
            if (!boxes[b].checked) continue;
            var holder = boxes[b].closest("label") || boxes[b].parentElement;
            if (holder && has(String(holder.innerText || holder.textContent || ""), letters)) boxes[b].click();
        }
        pick.click();
        return "submitted";
    } catch (e) {
        return "js_err:" + String((e && e.message) || "unknown").slice(0, 60);
    }
})
