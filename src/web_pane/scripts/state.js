// Raw reading of an item page: the page data, the visible text (first 6000 characters), the
// automatic-extension cell of the details table and whether a named bid button is present.
// With a.aid, another listing's page answers only {"wrong": 1}: its price, end or winner would
// be taken for this item's.
(function (a) {
    var out = {nd: "", body: "", ext: "", bidbtn: 0};
    try {
        if (a.aid && !onItem(a.aid)) return JSON.stringify({wrong: 1});
        var nd = document.getElementById("__NEXT_DATA__");
        out.nd = nd ? String(nd.textContent || "") : "";
        var body = document.body ? String(document.body.innerText || "") : "";
        out.body = body.replace(/\s+/g, " ").trim().slice(0, 6000);
        // The details table lies far down the page, outside the first 6000 characters.
        var heads = document.querySelectorAll("th, dt");
        for (var i = 0; i < heads.length; i++) {
            if (label(heads[i]) === "自動延長") {
                var sib = heads[i].nextElementSibling;
                out.ext = sib ? label(sib) : "";
                break;
            }
        }
        var els = document.querySelectorAll("button, a, [role=button]");
        for (var j = 0; j < els.length; j++) {
            if (a.labels.indexOf(label(els[j])) >= 0) {
                out.bidbtn = 1;
                break;
            }
        }
    } catch (e) {
    }
    return JSON.stringify(out);
})
