#include "app/app_main.h"

#include <QApplication>
#include <QStringList>

#include "core/clock.h"
#include "core/paths.h"

namespace tamarisk {

int app_main(int argc, char** argv) {
    apply_private_umask();
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    RunMode mode = RunMode::Main;
    if (args.contains("--web-pane"))
        mode = RunMode::WebPane;
    else if (args.contains("--guard"))
        mode = RunMode::Guard;
    else if (args.contains("--preview"))
        mode = RunMode::Preview;
    set_run_mode(mode);
    data_dir();
    synced_clock().load_stored_offset();
    QApplication app(argc, argv);
    return 0;
}

}  // namespace tamarisk
