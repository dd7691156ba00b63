/*
 * Cuts the tested program off from its peers, starts it as a child and waits on conditions while
 * Qt events run; the endpoints travel through this process's environment, which a child copies at
 * its start, so they have to be set first.
 */
#include "support/process_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "core/endpoints.h"
#include "core/json_store.h"
#include "support/test_env.h"

namespace tamarisk::test {

void use_unreachable_endpoints(const QString& dir) {
    const QByteArray closed = "http://127.0.0.1:9";
    QByteArray json = "{\"auction_main\":\"" + closed + "\",\"auction_item\":\"" + closed +
                      "\",\"auction_login\":\"" + closed + "\",\"auction_image\":\"" + closed +
                      "\",\"service_base\":\"" + closed + "\",\"web_base\":\"" + closed +
                      "\",\"time_servers\":[\"" + closed + "/a\",\"" + closed + "/b\"]}";
    QString path = dir + "/endpoints.json";
    write_file_atomic(path, json);
    qputenv("TAMARISK_ENDPOINTS", QFile::encodeName(path));
    reload_endpoints_for_tests();
}

// The caller owns the returned process and has to check its state, as one that failed to start is
// returned too.
QProcess* start_tamarisk(const QStringList& args, const QStringList& extra_env) {
    auto* p = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The name ends at the first "=", so a value may hold more of them: "A=b=c" sets A to "b=c".
    for (const QString& kv : extra_env) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(tamarisk_exe(), args);
    p->waitForStarted(10000);
    return p;
}

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    // Asked once more, so a condition that came true during the last pause still counts.
    return done();
}

}  // namespace tamarisk::test
