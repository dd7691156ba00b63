// Confirms a pending watch-list deletion: presses the first button or link reading exactly
// 削除する, 削除, OK or はい. Answers "confirmed" or "no_confirm_dialog".
(function (a) {
    var LABELS = ["削除する", "削除", "OK", "はい"];
    try {
        var els = document.querySelectorAll("button, a");
        for (var i = 0; i < els.length; i++) {
            var t = String(els[i].innerText || els[i].textContent || "").replace(/\s+/g, "");
            if (LABELS.indexOf(t) >= 0) {
                els[i].click();
                return "confirmed";
            }
        }
    } catch (e) {
    }
    return "no_confirm_dialog";
})
