// "1" when the page's visible text holds the site's block-page sentence.
(function (a) {
    try {
        return document.body && document.body.innerText.indexOf(a.text) >= 0 ? "1" : "0";
    } catch (e) {
        return "0";
    }
})
