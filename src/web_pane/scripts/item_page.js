// Helpers of the scripts that act on one item's page; evaluated in a closure around each of
// them, never in the page's own scope.
function label(el) {
    return String(el.innerText || el.textContent || "").replace(/\s+/g, "");
}
// The page shows this item and no other whose id merely starts with the same characters.
function onItem(aid) {
    var p = String(location.pathname || "");
    var needle = "/jp/auction/" + aid;
    var k = p.indexOf(needle);
    if (k < 0) return false;
    var next = p.charAt(k + needle.length);
    return next === "" || !/[0-9A-Za-z]/.test(next);
}
// The layers drawn over the item page (bid form, confirmation, result), in document order.
// The page behind them keeps buttons with the same labels, so the bidding steps that press a
// final button or read an outcome look only in here.
function layers() {
    var out = [];
    var els = document.querySelectorAll("dialog, [role=dialog], [role=alertdialog], [aria-modal=true]");
    for (var i = 0; i < els.length; i++) {
        var e = els[i];
        if (e.tagName === "DIALOG" && !e.open) continue;
        var inner = false;
        for (var j = 0; j < out.length; j++) if (out[j].contains(e)) inner = true;
        if (!inner) out.push(e);
    }
    return out;
}
