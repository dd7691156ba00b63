#pragma once
// "PCの時計を直す": how to repair the computer's own clock. It changes nothing by itself;
// the program keeps bidding on its corrected clock either way.
#include <QDialog>
#include <functional>

namespace tamarisk {

class ClockHelpDialog : public QDialog {
    Q_OBJECT
public:
    // The commands of the platform the program runs on.
    static const char* const SIMPLE_COMMAND;
    static QString full_commands();

    // offset: the measured offset in seconds; resync: starts a manual measurement;
    // log: the bid log's append.
    ClockHelpDialog(QWidget* parent, double offset, std::function<void()> resync,
                    std::function<void(const QString&)> log);
};

// Opens the dialog centred on parent; a failure logs "時計のヘルプを表示できませんでした：…".
void _show_clock_help(QWidget* parent, double offset, std::function<void()> resync,
                      std::function<void(const QString&)> log);

}  // namespace tamarisk
