// Smooth vertical scroll by a.px pixels.
(function (a) {
    window.scrollBy({top: a.px, left: 0, behavior: "smooth"});
    return "ok";
})
