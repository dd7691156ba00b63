(function (a) {
    window.scrollTo(0, 0);
    return "ok";
})
