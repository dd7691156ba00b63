#pragma once
// The program's small exchanges with the maker's service besides the phone remote: the hourly
// configuration (a notice for users, extra bid-button labels), anonymous demand and result
// records, the daily error counts, the funnel stage, the first-use notice with the consent
// switches, the install date and the feedback page with its one-time nudge.
//
// Nothing about the user leaves the machine before the user has seen the first-use notice and
// answered it, and then only what the matching switch allows; the configuration request, which
// says nothing about the user, runs from the start. Every request runs on a worker and is
// fire-and-forget: a failure goes to quiet and changes nothing.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"
#include "core/timers.h"
#include "service/maker_service.h"

namespace tamarisk {

extern const char* const CONSENT_PLACE;  // "🩺 調子": where the two switches live
extern const char* const CONSENT_DEMAND_TEXT;
extern const char* const CONSENT_DEMAND_NOTE;
extern const char* const CONSENT_ERRORS_TEXT;
extern const char* const TERMS_LINK_TEXT;

constexpr int CONFIG_EVERY_MS = 3600 * 1000;
constexpr int ERR_REPORT_EVERY_MS = 10'800'000;
constexpr int DEMAND_NOTICE_RETRY_MS = 10'000;
constexpr int ERR_LOG_TAIL_CHARS = 400'000;

// The windows and the browser, as the service asks for them (the application implements it).
class ServiceView {
public:
    virtual ~ServiceView() = default;
    // The non-modal notice window.
    virtual void notice(const QString& title, const QString& text) = 0;
    // The first-use window; `answered` runs once, when OK is pressed or the window is closed.
    virtual void first_use_notice(const QString& settings_place, std::function<void()> answered) = 0;
    // The one-time "うまく使えていますか？" window; `open_page` opens the feedback page.
    virtual void feedback_nudge(std::function<void()> open_page) = 0;
    // Chrome when installed, else the desktop's browser; only http(s) addresses.
    virtual void open_url(const QString& url) = 0;
};

struct ServiceLinks {
    bool preview = false;
    // The user got going: a watch list was read or the list has rows.
    std::function<bool()> user_started;
};

class ServiceCore : public QObject, public MakerService {
    Q_OBJECT
public:
    explicit ServiceCore(ServiceLinks links);
    ~ServiceCore() override;

    // Seams (not owned; nullptr restores the real one).
    void set_timers(Timers* t);
    // The window exists: the uistate map for the run, its save, the windows.
    void attach(Json& ui, std::function<void()> save_ui, ServiceView& view);
    // The phone remote's periodic push, once it exists.
    void set_remote_tick(std::function<void()> fn) { remote_tick_ = std::move(fn); }

    // SnipeReports
    void _send_result(QString* demand_result, const QString& aid, int64_t budget, int64_t final_price,
                      const QString& outcome) override;
    void _send_demand(const QString& aid, int64_t price, const QString& kind,
                      const Json& extra = Json::object()) override;
    void _funnel_mark(int stage) override;

    // MakerService
    void _config_tick() override;
    void _init_demand_default() override;
    void _feedback_nudge() override;
    void _err_report_tick() override;
    void _remote_tick() override;
    void _install_date() override { (void)install_date(); }
    QStringList bid_words() override;
    bool consent(Consent c) override;
    void set_consent(Consent c, bool on) override;
    void _open_feedback() override;
    void open_terms() override;

    // The configuration as last received (loaded from config_cache.json on first use).
    const Json& _config();
    void _fetch_config();
    void _server_notice();
    int _funnel_stage();
    QString _feedback_url();
    // install.json's date, written as today's (Japan time) when missing.
    QString install_date();

    // The notice announces a version that is already installed.
    static bool announces_installed_version(const QString& msg, const QString& version);

    // Requests still out (tests).
    int in_flight() const { return in_flight_; }

private:
    bool answered() const;
    bool may_send_demand() const;
    bool may_send_errors() const;
    void save_ui();
    void take_config(const Json& cfg);
    void finish_err_report(bool sent_or_nothing, const QString& newest);

    ServiceLinks l_;
    QtTimers own_timers_{this};
    Timers* timers_ = &own_timers_;
    Json own_ui_ = Json::object();  // until the window hands over the real map
    Json* ui_ = &own_ui_;
    std::function<void()> save_ui_;
    ServiceView* view_ = nullptr;
    std::function<void()> remote_tick_;
    std::optional<Json> config_;
    int pending_stage_ = 0;  // a funnel mark before the window existed
    bool notice_open_ = false;
    int in_flight_ = 0;
};

}  // namespace tamarisk
