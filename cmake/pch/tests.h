// The tests' precompiled header: the libraries' outside headers, GoogleTest and what the tests
// use most for processes and waiting.
#include "library.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
