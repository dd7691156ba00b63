#pragma once
// A subsystem this version does not have yet is filled by an explicit stand-in, never by a
// silent default: the stand-in answers with "nothing" and says once in the bid log (main mode
// only) that the part is missing, so a report applied to nothing is noticed.
#include <QString>

namespace tamarisk {

class Standin {
public:
    // `what`: the missing part as the user knows it ("ウォッチリスト").
    explicit Standin(QString what) : what_(std::move(what)) {}
    virtual ~Standin() = default;

    const QString& standin_for() const { return what_; }
    // The stand-in was used and has said so.
    bool told() const { return told_; }

protected:
    // Each operation of a stand-in calls this first.
    void unavailable();

private:
    QString what_;
    bool told_ = false;
};

// The bid-log line of a stand-in's first use.
QString standin_line(const QString& what);

}  // namespace tamarisk
