#pragma once
// SIGTERM, SIGHUP and SIGINT (a logout, `kill`, Ctrl+C) reach the event loop as a request for
// an orderly close, so the guardian sees a clean exit instead of relaunching. SIGPIPE is
// ignored: a peer closing a socket must never end the program.
#include <QObject>

class QSocketNotifier;

namespace tamarisk {

void ignore_sigpipe();

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    bool install();

signals:
    void requested(int signal);

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tamarisk
