/*
 * Checks the text and file formats that the host and the pane share: command lines, tokens, bid
 * words, the child's environment, navigation targets, result files and the diagnostic trail.
 * Commands are built or written by hand, parsed, and compared field by field; result files are
 * written into a TempEnv and read back with the real readers. Many cases feed bad input, because
 * ids and tokens from a command can end up in file names, addresses and scripts. Ages are tested
 * by passing the current time in, so no test sleeps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <thread>

#include "core/json_store.h"
#include "support/test_env.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_diag.h"
#include "web_pane/protocol/pane_env.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::pane;

// The length limit is inclusive: 40 characters pass and 41 fail. A dot is refused as well as a
// slash, so no token can form a parent path or add a file extension.
TEST(PaneTokens, accepts_only_short_tokens_of_safe_characters) {
    struct Case {
        QString token;
        bool ok;
    } cases[] = {
        {"1723456789012-x1000000001", true},
        {"pw1723456789012", true},
        {"a_b-C9", true},
        {QString(40, 'a'), true},
        {QString(41, 'a'), false},
        {"", false},
        {"../../etc/passwd", false},
        {"a.b", false},
        {"tok en", false},
        {"トークン", false},
        {"a/b", false},
        {"a\nb", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_token(c.token), c.ok) << c.token.toStdString();
}

// The verb and `usable` are separate results: a line with bad fields still reports its verb, so
// the caller can tell a broken sting from an unknown word. For example, "delwatch:17" gives
// DelWatch with `usable` false, while "hello" gives Other.
TEST(PaneCommandGrammar, parses_fields_minimums_and_flags) {
    struct Case {
        QString text;
        Verb verb;
        bool usable;
    } cases[] = {
        {"sting:1-x1000000001:x1000000001:20000:1:30", Verb::Sting, true},
        {"sting:1-x1000000001:x1000000001:20000:1", Verb::Sting, false},   // five fields
        {"sting:1-x1000000001:../../x:20000:1:30", Verb::Sting, false},    // id not valid
        {"sting:bad/token:x1000000001:20000:1:30", Verb::Sting, false},    // token not valid
        {"sting:1-x1000000001:x1000000001:2万:1:30", Verb::Sting, false},  // amount not a number
        {"bid:1-x1000000001:x1000000001:5000:1", Verb::Bid, true},
        {"bid:1-x1000000001:x1000000001:5000", Verb::Bid, false},
        {"endcheck:1-x1000000001:x1000000001", Verb::EndCheck, true},
        {"endcheck:1-x1000000001", Verb::EndCheck, false},
        {"getwatch:1723456789", Verb::GetWatch, true},
        {"ping:pw17", Verb::Ping, true},
        {"delwatch:17", Verb::DelWatch, false},
        {"scroll:-300:17", Verb::Scroll, true},
        {"scroll:abc:17", Verb::Scroll, false},
        {"reload:17", Verb::Reload, true},
        {"quit:", Verb::Quit, true},
        {"hello", Verb::Other, false},
        // Hostile ids and tokens never get as far as a file name, an address or a script.
        {"sting:1-x1000000001:x1000000001/../a:20000:1:30", Verb::Sting, false},
        {"sting:1-x1000000001:1234567890123456789012345678901234567890:20000:1:30", Verb::Sting, false},
        {"sting:1-x1000000001:x10000 00001:20000:1:30", Verb::Sting, false},
        {"sting:1-x1000000001:\u202Ex1000000001:20000:1:30", Verb::Sting, false},
        {"endcheck:1-x1000000001:x1000000001\"+alert(1)+\"", Verb::EndCheck, false},
        {"endcheck:../../webcmd:x1000000001", Verb::EndCheck, false},
        {"bid:1-x1000000001:<script>x()</script>:5000:1", Verb::Bid, false},
        {"getwatch:../../etc/passwd", Verb::GetWatch, false},
        {"ping:a b", Verb::Ping, false},
        {"delwatch:17:../x,x10000 00001,\u202Ex1000000001,javascript:x()", Verb::DelWatch, false},
    };
    for (const Case& c : cases) {
        PaneCommand p = parse_command(c.text);
        EXPECT_EQ(p.verb, c.verb) << c.text.toStdString();
        EXPECT_EQ(p.usable, c.usable) << c.text.toStdString();
    }

    // Six fields are the minimum for sting; the seventh, `ext_known`, is optional and reads as
    // false when absent.
    PaneCommand six = parse_command("sting:1-x1000000001:x1000000001:20000:1:30");
    EXPECT_FALSE(six.ext_known);
    EXPECT_TRUE(six.confirm);
    EXPECT_EQ(six.amount, 20000);
    EXPECT_EQ(six.maxbids, 30);
    EXPECT_TRUE(parse_command("sting:1-x1000000001:x1000000001:20000:1:30:1").ext_known);
    // "yes" in the confirm field does not count as a set flag, so an unexpected spelling turns
    // confirm off, not on.
    EXPECT_FALSE(parse_command("sting:1-x1000000001:x1000000001:20000:yes:30:true").confirm);

    // Bad items are dropped one by one: the empty ones and ../x go, and the two valid ids stay in
    // order. The command remains usable because valid ids are left; the table's list of only bad
    // ids is not usable.
    PaneCommand del = parse_command("delwatch:17:x1000000001,,1100000002,../x,");
    EXPECT_TRUE(del.usable);
    EXPECT_EQ(del.aids, (QStringList{"x1000000001", "1100000002"}));

    // A time that is not a number reads as 0 and is not an error; the table above shows that even
    // a bare "quit:" is usable.
    EXPECT_EQ(parse_command("quit:1723456789").quit_time, 1723456789.0);
    EXPECT_EQ(parse_command("quit:soon").quit_time, 0.0);
    EXPECT_EQ(parse_command(make_sting("9-x1000000001", "x1000000001", 26666, true, 30, true)).text,
              "sting:9-x1000000001:x1000000001:26666:1:30:1");

    // The tax mark rides last; without ext_known it needs the flag's place filled.
    struct TaxCase {
        // `text` is what make_sting must produce, and `parsed` is the tax mark that parse_command
        // must read back from it.
        bool ext_known;
        QString tax;
        QString text;
        QString parsed;
    } taxes[] = {
        {false, "込", "sting:9-x1000000001:x1000000001:26666:1:30:0:込", "込"},
        {true, "別", "sting:9-x1000000001:x1000000001:26666:1:30:1:別", "別"},
        {false, "0", "sting:9-x1000000001:x1000000001:26666:1:30:0:0", "0"},
        {false, "", "sting:9-x1000000001:x1000000001:26666:1:30", ""},
        {true, "税込", "sting:9-x1000000001:x1000000001:26666:1:30:1", ""},
    };
    // Each case goes out and back, so writer and parser are held to the same field order. With
    // `ext_known` false and 込 the text ends in 0:込, since the mark would otherwise sit in the
    // flag's place. With neither, both fields are left out. 税込 is not an accepted mark, so it is
    // not written and reads back empty.
    for (const TaxCase& t : taxes) {
        QString text = make_sting("9-x1000000001", "x1000000001", 26666, true, 30, t.ext_known, t.tax);
        EXPECT_EQ(text, t.text);
        PaneCommand p = parse_command(text);
        EXPECT_TRUE(p.usable) << text.toStdString();
        EXPECT_EQ(p.tax, t.parsed) << text.toStdString();
        EXPECT_EQ(p.ext_known, t.ext_known) << text.toStdString();
    }
    // The parser checks the mark as well: an unknown one becomes empty.
    EXPECT_EQ(parse_command("sting:1-x1000000001:x1000000001:20000:1:30:0:x").tax, "");
    EXPECT_TRUE(is_priority("endcheck:1-x1:x1"));
    EXPECT_FALSE(is_priority("ping:1"));
}

TEST(PaneBidWords, keeps_only_bid_labels_without_cancel_words) {
    // The inner space of the first label is removed before it is kept. The second is dropped for
    // its cancel word, 購入する and the empty text lack 入札, and the long run of repeated 入札 is dropped
    // although it holds the word.
    EXPECT_EQ(
        filter_bid_words(
            R"(["入札 する","入札を取り消す","今すぐ入札","購入する","","入札入札入札入札入札入札入札入札"])"),
        (QStringList{"入札する", "今すぐ入札"}));
    // Anything but a JSON array gives an empty list, whether it is plain text or an object.
    EXPECT_TRUE(filter_bid_words("入札する").isEmpty());
    EXPECT_TRUE(filter_bid_words(R"({"a":"入札"})").isEmpty());
}

// Words from the service's configuration travel to the pane as JSON text in its environment;
// the pane keeps only labels with 入札 in them, and a kept label with script in it is a text the
// scripts compare with button labels, never code (see PageScripts).
TEST(PaneBidWords, words_with_script_travel_as_json_text_and_need_the_bid_word) {
    // Of these six, four are kept by the reader. The third has no 入札, and the fourth is dropped
    // although the word stands between its script tags.
    const QStringList from_service = {"入札</script>",         "入札');x=1;('", "\"];alert(1);//",
                                      "<script>入札</script>", "入札\u202E",    "入札\"+x+\""};
    const auto env = pane_child_environment(QProcessEnvironment(), "/p", from_service);
    const auto sent = parse_json(env.value("TAMARISK_BID_WORDS").toUtf8());
    ASSERT_TRUE(sent && sent->is_array());
    ASSERT_EQ(sent->size(), size_t(from_service.size()));
    // The sending side passes all six on unchanged and in order, so the selection rests on the
    // filter at the receiving end.
    for (size_t i = 0; i < sent->size(); ++i) EXPECT_EQ(json_qstr((*sent)[i]), from_service[int(i)]);
    EXPECT_EQ(filter_bid_words(env.value("TAMARISK_BID_WORDS")),
              (QStringList{"入札</script>", "入札');x=1;('", "入札\u202E", "入札\"+x+\""}));
}

TEST(PaneChildEnv, carries_profile_words_and_disk_cache_flag) {
    QProcessEnvironment base;
    base.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // The blank word is left out of the JSON list. Flags already in the base environment are kept,
    // with the cache flag added after a space; 52428800 bytes is 50 × 1024 × 1024.
    auto env = pane_child_environment(base, "/p/webview_profile", {"今すぐ入札", " "});
    EXPECT_EQ(env.value("TAMARISK_PROFILE_DIR"), "/p/webview_profile");
    EXPECT_EQ(env.value("TAMARISK_BID_WORDS"), R"(["今すぐ入札"])");
    EXPECT_EQ(env.value("QTWEBENGINE_CHROMIUM_FLAGS"), "--disable-gpu --disk-cache-size=52428800");
    // A size that is already set wins, so the flag is not added a second time.
    EXPECT_EQ(with_disk_cache_flag("--disk-cache-size=1"), "--disk-cache-size=1");
}

TEST(PaneNavTargets, allows_only_blank_and_web_addresses) {
    EXPECT_TRUE(allowed_nav_target("about:blank"));
    // Spaces around the address are tolerated.
    EXPECT_TRUE(allowed_nav_target(" http://page.auctions.yahoo.localhost:18080/jp/auction/x1000000001 "));
    EXPECT_TRUE(allowed_nav_target("https://auctions.yahoo.co.jp/my/watchlist"));
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,hi", "about:config",
                            "chrome://settings", "http://", "watchlist"})
        EXPECT_FALSE(allowed_nav_target(bad)) << bad;
}

TEST(PaneResultFiles, per_token_file_wins_and_records_are_whole) {
    test::TempEnv env;
    const QString d = env.data();
    const QString tok = "1723456789012-x1000000001";
    EXPECT_EQ(read_bid_result(tok, d), "");
    ASSERT_TRUE(write_record(d + "/webbid.txt", QString("other\n{\"reason\":\"ended\"}")));
    // With no per-token file the shared one is returned whole, even though its first line names
    // someone else. The caller must therefore check the owner with token_record_body before using
    // the text.
    EXPECT_EQ(read_bid_result(tok, d), "other\n{\"reason\":\"ended\"}");

    ASSERT_TRUE(_write_bid_out(d, tok, R"({"kind":"sting","reason":"continue"})"));
    // A newer shared file does not hide the per-token answer.
    ASSERT_TRUE(write_record(d + "/webbid.txt", QString("newer\n{}")));
    QString text = read_bid_result(tok, d);
    // A record is the token on the first line and the body after it; the body is returned only
    // when that line matches.
    EXPECT_EQ(token_record_body(text, tok),
              std::optional<QString>(R"({"kind":"sting","reason":"continue"})"));
    EXPECT_FALSE(token_record_body(text, "1723456789012-x1000000002"));
    // A matching token with nothing but blanks after it counts as no answer yet.
    EXPECT_FALSE(token_record_body(tok + "\n  ", tok));

    // The token becomes part of a file name, so an invalid one is refused and nothing is written.
    EXPECT_FALSE(_write_bid_out(d, "../evil", "x"));
    EXPECT_FALSE(QFileInfo::exists(d + "/../evil"));
    // No temporary files are left, and what was written is private to the user.
    QStringList names = QDir(d).entryList(QDir::Files);
    for (const QString& n : names) EXPECT_FALSE(n.contains(".tmp")) << n.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(d + "/" + bid_file_name(tok)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PaneResultFiles, readers_treat_missing_malformed_and_old_files_as_empty) {
    test::TempEnv env;
    const QString d = env.data();
    EXPECT_EQ(_read(d + "/nothing.txt"), "");
    EXPECT_FALSE(read_json_file(d + "/nothing.txt"));
    write_record(d + "/webquick.txt", QString("{not json"));
    EXPECT_FALSE(read_fresh_ts(d + "/webquick.txt", 90, 1000.0));
    // At 1000 this record is 89 s old and accepted; at 1001 it is exactly 90 s old and already
    // refused, so the limit itself is excluded.
    write_record(d + "/webquick.txt", QString(R"({"ts":911.0,"reason":"ok"})"));
    EXPECT_TRUE(read_fresh_ts(d + "/webquick.txt", 90, 1000.0));
    EXPECT_FALSE(read_fresh_ts(d + "/webquick.txt", 90, 1001.0));  // 90 s old
    // A whole-number `ts` works as well, with the same edge: 29 s passes and 30 s does not.
    write_record(d + "/webgone.txt", QString(R"({"ts":971,"ids":["x1000000001"]})"));
    EXPECT_TRUE(read_fresh_ts(d + "/webgone.txt", 30, 1000.0));
    EXPECT_FALSE(read_fresh_ts(d + "/webgone.txt", 30, 1001.0));

    write_record(d + "/webping.txt", QString(R"({"token":"pw1","ok":true})"));
    EXPECT_TRUE(read_ping_answer(d + "/webping.txt", "pw1"));
    // An answer to another ping must not be taken for this one, even though it says ok.
    EXPECT_FALSE(read_ping_answer(d + "/webping.txt", "pw2"));

    // webwatch.txt written 3 s before the request is stale; 1 s before is accepted.
    const QString w = d + "/webwatch.txt";
    write_record(w, QString("1\n{}"));
    // Request times are set relative to the file's real modification time, which avoids waiting
    // and small clock differences.
    double mtime = QFileInfo(w).lastModified().toMSecsSinceEpoch() / 1000.0;
    EXPECT_FALSE(_fresh_enough(w, mtime + 3.0));
    EXPECT_TRUE(_fresh_enough(w, mtime + 1.0));
    EXPECT_TRUE(_fresh_enough(w, 0));
    // A missing file counts as fresh enough, so this check alone does not prove that there is
    // anything to read.
    EXPECT_TRUE(_fresh_enough(d + "/missing.txt", mtime + 100));
}

TEST(PaneDiag, appends_records_and_starts_over_past_32k) {
    test::TempEnv env;
    const QString d = env.data();
    Json extra = Json::object();
    // Extra fields are stored in the record beside the standard `pid`, `at` and `el`.
    extra["pid_parent"] = 42;
    append_diag(d, EV_MAIN_START, 0.0, extra);
    auto lines = _read(d + "/webdiag.txt").split('\n');
    ASSERT_EQ(lines.size(), 1);
    auto rec = parse_json(lines[0].toUtf8());
    ASSERT_TRUE(rec);
    EXPECT_EQ(jstr(*rec, "ev"), EV_MAIN_START);
    EXPECT_EQ(jint(*rec, "pid_parent"), 42);
    EXPECT_TRUE(jhas(*rec, "pid") && jhas(*rec, "at") && jhas(*rec, "el"));

    // The filler takes the file past the limit, so the next append discards everything and leaves
    // only its own record. The old contents are not trimmed to fit; earlier records are lost at
    // that point.
    append_file(d + "/webdiag.txt", QByteArray(DIAG_MAX_BYTES + 1, 'x'));
    append_diag(d, EV_WATCH_START, 0.0);
    EXPECT_EQ(_read(d + "/webdiag.txt").split('\n').size(), 1);
}
