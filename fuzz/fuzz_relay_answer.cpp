// The relay's answer to a state push: its command list, each command checked the way the
// remote checks it before anything acts on it.
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

#include "service/remote.h"
#include "snipe/reservation.h"

using namespace tamarisk;

namespace {
bool plain_id(const QString& aid) {
    static const QRegularExpression re(QStringLiteral(R"(^[a-z]?[0-9]{8,12}$)"));
    return re.match(aid).hasMatch();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Json cmds = push_answer_cmds(
        relay_answer_object(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    for (const Json& raw : cmds) {
        const RemoteCmd c = parse_remote_cmd(raw);
        // A command let through always names a valid item, a budget and a lead a reservation
        // from the window could have.
        if ((c.kind == RemoteCmd::Set || c.kind == RemoteCmd::Del) && !plain_id(c.aid)) __builtin_trap();
        if (c.kind == RemoteCmd::Set && (c.amount < RESERVE_MIN_AMOUNT || c.amount > RESERVE_MAX_AMOUNT ||
                                         c.lead < SNIPE_MIN_LEAD || c.lead > SNIPE_MAX_LEAD))
            __builtin_trap();
        if (c.kind == RemoteCmd::Refused && c.reason.isEmpty()) __builtin_trap();
    }
    return 0;
}
