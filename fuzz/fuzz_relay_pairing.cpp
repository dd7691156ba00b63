// The relay's answers to pairing: the body read as an object, then as the answer to a pairing
// status question and to a pairing start. A started pairing carries only a token fit for a
// file and the relay and a code fit for an address; a failure only a short reason.
#include <cstddef>
#include <cstdint>

#include "core/text.h"
#include "service/remote.h"

using namespace tamarisk;

namespace {

bool printable_ascii(const QString& t) {
    for (QChar c : t)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
    return true;
}

bool digits(const QString& t) {
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<Json> answer =
        relay_answer_object(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (answer && !answer->is_object()) __builtin_trap();

    const Paired p = read_pair_status(answer);
    if ((p == Paired::Unknown) != !answer) __builtin_trap();

    const PairStartAnswer s = read_pair_start(answer, QStringLiteral("HTTP 500"));
    if (s.ok) {
        if (s.token.isEmpty() || s.token.size() > 256 || !printable_ascii(s.token)) __builtin_trap();
        if (s.code.isEmpty() || s.code.size() > 12 || !digits(s.code)) __builtin_trap();
        if (!s.reason.isEmpty()) __builtin_trap();
        if (!remote_pair_url(s.code).endsWith(QStringLiteral("?c=") + s.code)) __builtin_trap();
    } else {
        if (!s.token.isEmpty() || !s.code.isEmpty() || count_chars(s.reason) > REMOTE_REASON_CHARS)
            __builtin_trap();
    }
    if (!push_answer_cmds(answer).is_array()) __builtin_trap();
    return 0;
}
