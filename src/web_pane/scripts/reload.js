// Reload in place: a page reload does not meet the same-address detour of the safe load.
(function (a) {
    location.reload();
    return "ok";
})
