/*
 * Builds the HTML fragments that the page renderers join into a document: page_open first, then
 * usually site_header and the body, and page_close last. Only the header depends on who is logged
 * in; the other helpers work from their arguments and the site's origins.
 */
#include "pages.h"

namespace sim {

// The title is escaped here, but head_extra is inserted as it is, so callers must pass finished
// markup with its values already escaped.
std::string page_open(const std::string& title, const std::string& head_extra) {
    return "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\n<title>" + html_escape(title) +
           "</title>\n<meta name=\"viewport\" content=\"width=device-width\">\n" + head_extra + "<style>" +
           SITE_CSS + "</style></head>\n<body>\n";
}

std::string site_header(Ctx& c, const std::string& back_url) {
    std::string h = "<header class=\"Header\"><a class=\"Header__logo\" href=\"" +
                    html_escape(c.w.main_origin()) + "/\">Yahoo!オークション（練習用）</a>";
    if (c.account.empty()) {
        h += "<a class=\"Header__login\" href=\"" + html_escape(c.w.login_url(back_url)) + "\">ログイン</a>";
    } else {
        // The lookup can come back null, in which case the bare account id stands in for the
        // nickname.
        Account* acc = c.w.account(c.account);
        h += "<span class=\"Header__user\">" + html_escape(acc ? acc->nickname : c.account) + " さん</span>";
        h += "<a href=\"" + html_escape(c.w.main_origin()) + "/my/watchlist\">ウォッチリスト</a>";
        h += "<a href=\"" + html_escape(c.w.login_origin()) +
             "/config/logout?.done=" + url_encode(c.w.main_origin() + "/") + "\">ログアウト</a>";
    }
    return h + "</header>\n";
}

std::string page_close() {
    return "</body></html>\n";
}

bool knob_bool(const Json& knobs, const char* key, bool def) {
    return jbool(knobs, key, def);
}
int64_t knob_int(const Json& knobs, const char* key, int64_t def) {
    return jint(knobs, key, def);
}
std::string knob_str(const Json& knobs, const char* key, const std::string& def) {
    return jstr(knobs, key, def);
}

std::string photo_url(World& w, const std::string& aid, int n) {
    return w.image_origin() + "/images.auctions.sim/image/" + aid + "/" + std::to_string(n) + ".jpg";
}

std::string thumb_url(World& w, const std::string& aid) {
    return w.image_origin() + "/images.auctions.sim/thumb/" + aid + ".jpg?pri=l&w=300&h=300";
}

// The number of stars is fixed, so the text does not tell the name's length: rival_g becomes r***.
std::string masked(const std::string& name) {
    if (name.empty()) return "***";
    return name.substr(0, 1) + "***";
}

// Takes no context and leaves out the header, so it can be built without knowing the visitor.
std::string block_page_html() {
    return page_open("Yahoo! JAPAN") +
           "<main><h1>ページは現在表示できません</h1><p>アクセスが集中しているか、一時的に制限されています。"
           "しばらく時間をおいてから、もう一度アクセスしてください。</p></main>" +
           page_close();
}

std::string not_found_html() {
    return page_open("Yahoo!オークション") +
           "<main><h1>お探しのページは見つかりませんでした</h1><p>URLをご確認ください。</p></main>" +
           page_close();
}

}  // namespace sim
