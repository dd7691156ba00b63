// Types the amount into #inputPrice through the input element's own value setter (so the page's
// script framework sees the change), fires input and change, and presses 確認する. The page's own
// address is checked in this same script, so a navigation in between can never make it type
// into another item's page.
(function (a) {
    try {
        if (!onItem(a.aid)) return "wrong_page";
        var inp = document.getElementById("inputPrice");
        if (!inp) return "no_input";
        var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        setter.call(inp, String(a.amount));
        inp.dispatchEvent(new Event("input", {bubbles: true}));
        inp.dispatchEvent(new Event("change", {bubbles: true}));
        var bs = document.querySelectorAll("button");
        for (var i = 0; i < bs.length; i++) {
            if (label(bs[i]) === "確認する") {
                bs[i].click();
                return "confirmed";
            }
        }
        return "no_confirm_btn";
    } catch (e) {
        return "js_err:" + String((e && e.message) || "unknown").slice(0, 60);
    }
})
