// The next minimum bid: the digits of #inputPrice (value, else min, else placeholder); failing
// that, a number followed by 円以上 inside the form or dialog holding the input (or the first
// dialog), never in the whole page, where a free-shipping threshold would be misread. Another
// listing's form is never read as this one's: on any other page the answer is "wrong_page".
(function (a) {
    function digits(s) {
        return String(s || "").replace(/[^0-9]/g, "");
    }
    try {
        if (a.aid && !onItem(a.aid)) return "wrong_page";
        var inp = document.getElementById("inputPrice");
        if (inp) {
            var d = digits(inp.value) || digits(inp.getAttribute("min")) || digits(inp.getAttribute("placeholder"));
            if (d && !/^0+$/.test(d)) return d;
        }
        var scope = inp ? inp.closest("form, dialog, [role=dialog]") : document.querySelector("dialog, [role=dialog]");
        if (!scope) return "0";
        var m = /([0-9][0-9,]*)\s*円以上/.exec(String(scope.innerText || scope.textContent || ""));
        return m ? m[1].replace(/,/g, "") : "0";
    } catch (e) {
        return "0";
    }
})
