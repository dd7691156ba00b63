// Reading of the question page: text areas, question/confirm buttons, the page text and the
// passage about asking the seller.
(function (a) {
    var out = {ta: 0, btn: 0, body: "", sec: "", url: ""};
    try {
        out.url = String(location.href);
        out.ta = document.querySelectorAll("textarea").length;
        var bs = document.querySelectorAll("button, input[type=submit]");
        for (var i = 0; i < bs.length; i++) {
            var t = String(bs[i].innerText || bs[i].textContent || bs[i].value || "");
            if (t.indexOf("質問") >= 0 || t.indexOf("確認") >= 0) out.btn++;
        }
        var body = String(document.body ? document.body.innerText : "").replace(/\s+/g, " ").trim();
        out.body = body.slice(0, 3000);
        var k = body.indexOf("出品者に質問する");
        if (k < 0) k = body.indexOf("質問");
        out.sec = k >= 0 ? body.slice(k, k + 300) : "";
    } catch (e) {
        out.err = String((e && e.message) || "unknown").slice(0, 80);
    }
    return JSON.stringify(out);
})
