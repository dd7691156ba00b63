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
