// Page hooks of the front window: F5 reloads, Ctrl/Meta+C and +A copy and select, all text is
// selectable, and links meant for a new window open in this one. Installed once per page.
(function (a) {
    if (window.__tamariskHooks) return "dup";
    window.__tamariskHooks = true;
    document.addEventListener("keydown", function (e) {
        if (e.key === "F5") {
            e.preventDefault();
            location.reload();
            return;
        }
        if (e.ctrlKey || e.metaKey) {
            var k = (e.key || "").toLowerCase();
            if (k === "c") document.execCommand("copy");
            else if (k === "a") {
                e.preventDefault();
                document.execCommand("selectAll");
            }
        }
    }, true);
    var st = document.createElement("style");
    st.textContent = "*{-webkit-user-select:text !important;user-select:text !important;}";
    (document.head || document.documentElement).appendChild(st);
    document.addEventListener("click", function (e) {
        for (var n = e.target; n && n.nodeType === 1; n = n.parentElement) {
            if (n.tagName === "A") {
                if ((n.getAttribute("target") || "").toLowerCase() === "_blank") n.setAttribute("target", "_self");
                break;
            }
        }
    }, true);
    return "ok";
})
