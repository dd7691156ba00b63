// The real program started with --preview on a private Xvfb: the window shows the demo rows,
// reservations and pictures, says in its title that it is a preview, and both data folders
// (the user's and the preview's own) are byte for byte, name for name and time for time the
// same afterwards, old result files and a stale block file included.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/json.h"
#include "core/json_store.h"
#include "support/process_helpers.h"
#include "support/test_env.h"
#include "support/xvfb.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// Every file under dir: "relative path|size|mtime ms".
QStringList listing(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        out << QStringLiteral("%1|%2|%3")
                   .arg(f.absoluteFilePath().mid(dir.size()))
                   .arg(f.size())
                   .arg(f.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

void put(const QString& path, const QByteArray& bytes, double age_s) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(write_file_atomic(path, bytes));
    timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = time_t(time_source().wall() - age_s);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    ASSERT_EQ(utimes(QFile::encodeName(path).constData(), tv), 0);
}

// A filled square of one of the demo colours, found on the screen.
struct Square {
    QRect box;
    int colour = -1;
    int pixels = 0;
};

const QRgb DEMO_COLOURS[] = {0xc94f4f, 0x4f7fc9, 0x4fc98a, 0xc9b64f, 0x9a4fc9, 0xc97f4f};

int colour_of(QRgb px) {
    for (int k = 0; k < 6; ++k)
        if ((px & 0xffffff) == DEMO_COLOURS[k]) return k;
    return -1;
}

// Connected areas of one demo colour, at least 20 × 20 pixels.
std::vector<Square> demo_squares(const QImage& img) {
    std::vector<Square> out;
    QVector<bool> seen(img.width() * img.height(), false);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int c = colour_of(img.pixel(x, y));
            if (c < 0 || seen[y * img.width() + x]) continue;
            Square sq{QRect(x, y, 1, 1), c, 0};
            QList<QPoint> todo{{x, y}};
            seen[y * img.width() + x] = true;
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                ++sq.pixels;
                sq.box = sq.box.united(QRect(p, QSize(1, 1)));
                for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= img.width() || q.y() >= img.height()) continue;
                    if (seen[q.y() * img.width() + q.x()] || colour_of(img.pixel(q)) != c) continue;
                    seen[q.y() * img.width() + q.x()] = true;
                    todo << q;
                }
            }
            if (sq.pixels >= 400) out.push_back(sq);
        }
    std::sort(out.begin(), out.end(), [](const Square& a, const Square& b) { return a.box.top() < b.box.top(); });
    return out;
}

// The demo rows in table order (soonest end first): row numbers grouped by their end offset.
QList<int> table_order() {
    QList<int> order;
    for (int m : {0, 1, 2, 3, 6, 4, 5})  // 45 s, 3 min, 40 min, 5 h, 22 h, 2 days, 10 days
        for (int i = m; i < 60; i += 7) order << i;
    return order;
}

}  // namespace

TEST(PreviewProgram, shows_the_demo_data_and_leaves_both_folders_as_they_were) {
    if (!g_xvfb) GTEST_SKIP() << "Xvfb is not available";
    TempEnv env;
    use_unreachable_endpoints(env.root());
    const QString live = env.data(), sandbox = env.base() + "/Tamarisk_preview";
    // The user's data, and what an earlier preview's folder may hold: stores, an old result file
    // the main mode would clear away, a block file the main mode would consume.
    for (const QString& dir : {live, sandbox}) {
        put(dir + "/uistate.json", R"({"guide_done": false})", 7200);
        put(dir + "/data.json", R"({"rows": [{"id": "x1111111111", "title": "mine"}]})", 7200);
        put(dir + "/webbid_x1111111111_1.txt", "ok", 7200);
        put(dir + "/webblocked.txt", "1", 7200);
        put(dir + "/errors.log", "old\n", 7200);
    }
    put(live + "/snipes.json", R"([{"id": "x1111111111", "status": "予約", "amount": 5000}])", 7200);
    put(live + "/bidlog.json", R"(["08/01 10:00:00  mine"])", 7200);
    const QStringList before = listing(env.base());
    ASSERT_GE(before.size(), 12);

    const QString report = env.root() + "/report.json", shot = env.root() + "/window.png";
    std::unique_ptr<QProcess> p(start_tamarisk(
        {"--preview"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + qEnvironmentVariable("DISPLAY"),
                        "TAMARISK_QUIT_AFTER_MS=5000", "TAMARISK_REPORT=" + report, "TAMARISK_SCREENSHOT=" + shot}));

    // The screen while it runs: the first rows' pictures as squares, one per row, in table order.
    std::vector<Square> squares;
    wait_until(
        [&] {
            const QImage img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            squares = demo_squares(img);
            if (squares.size() >= 2) img.save(env.root() + "/screen.png");
            return squares.size() >= 2;
        },
        4000);
    ASSERT_GE(squares.size(), 2u) << "no demo pictures on the screen";
    const QList<int> order = table_order();
    const int pitch = squares[1].box.top() - squares[0].box.top();
    EXPECT_GE(pitch, squares[0].box.height());
    int last_pos = -1;
    for (const Square& sq : squares) {
        SCOPED_TRACE(sq.box.top());
        EXPECT_EQ(sq.box.width(), sq.box.height());
        EXPECT_EQ(sq.pixels, sq.box.width() * sq.box.height());  // filled, nothing drawn over it
        EXPECT_GE(sq.box.width(), 40);
        EXPECT_EQ(sq.box.left(), squares[0].box.left());
        const int pos = (sq.box.top() - squares[0].box.top() + pitch / 2) / pitch;
        ASSERT_GT(pos, last_pos);
        last_pos = pos;
        const int i = order[pos];
        EXPECT_LT(i, 12) << "row " << i << " has no picture";
        EXPECT_EQ(sq.colour, i % 6) << "row " << i;
    }
    // Rows 0 and 7 (45 s to go) lead the table.
    EXPECT_EQ(squares[0].colour, 0);
    EXPECT_EQ(squares[1].colour, 7 % 6);

    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);

    // What the window showed at the end.
    const Json r = parse_json(read_file(report).value_or("")).value_or(Json::object());
    EXPECT_TRUE(jstr(r, "title").endsWith(QStringLiteral("【プレビュー：ダミーデータ】"))) << jstr(r, "title").toStdString();
    EXPECT_EQ(jstr(r, "status"), QStringLiteral("🧪 プレビュー（ダミーデータ・ヤフオク非接続）"));
    const Json rows = r.value("rows", Json::array());
    ASSERT_EQ(rows.size(), 60u);
    QStringList with_snipe;
    for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(jstr(rows[k], "id"), QStringLiteral("z%1").arg(100000000 + order[int(k)])) << k;
        if (!jstr(rows[k], "snipe").isEmpty()) with_snipe << jstr(rows[k], "id");
    }
    with_snipe.sort();
    EXPECT_EQ(with_snipe, (QStringList{"z100000000", "z100000001", "z100000002", "z100000003"}));
    const Json views = r.value("views", Json::array());
    ASSERT_EQ(views.size(), 4u);
    QStringList view_texts;
    for (const Json& v : views) view_texts << QString::fromStdString(v.get<std::string>());
    EXPECT_TRUE(view_texts[0].endsWith("(60)")) << view_texts.join(" / ").toStdString();
    // The seven reservations by view: four in the list, one won, two that did not win.
    EXPECT_TRUE(view_texts[1].endsWith("(4)")) << view_texts.join(" / ").toStdString();
    EXPECT_TRUE(view_texts[2].endsWith("(1)")) << view_texts.join(" / ").toStdString();
    EXPECT_TRUE(view_texts[3].endsWith("(2)")) << view_texts.join(" / ").toStdString();

    // Nothing was written, moved, touched or removed; only the refused-reads log may be new.
    QStringList after = listing(env.base());
    after.removeIf([](const QString& l) { return l.startsWith("/Tamarisk/preview_blocked.log|"); });
    EXPECT_EQ(after.join('\n').toStdString(), before.join('\n').toStdString());
}
