#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// mbpoll, libmodbus's Modbus master: an independent check of what the
// simulated module holds. Tests that use it first assert that it is installed
// (scripts/deps installs it).

// Runs mbpoll with `args` (5 s at most): what it printed, standard output and
// error together; `*exitCode` is its exit code, -1 when it crashed or did not
// finish (it is then killed).
QString RunMbpoll(const QStringList &args, int *exitCode);

// What mbpoll reads from holding register `reg` (the register number itself,
// -0) of `station` over RTU on `device` at `baud`, no parity: nothing when
// mbpoll is missing, fails or prints no value.
std::optional<int> MbpollReadRegister(const QString &device, int reg, int station = 1,
                                      int baud = 9600);
