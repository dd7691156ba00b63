// The outside headers nearly every file of ours includes: the standard library's, JSON's, and
// Qt's most used classes, widgets included (they add little to the header and spare the
// window's files much). Precompiled once for the libraries and programs (cmake/Tamarisk.cmake)
// and once more, with the tests' own additions, in tests.h. Only headers from outside the tree
// belong here, so that a change to one of ours rebuilds no more than it does without them;
// QtTest never does: its headers test macros that differ from one target to the next.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
