#pragma once

#include <vector>

#include <QString>

namespace perf
{

// Reply latency: the real window, the real Qt serial layer, tq08r-sim on a pseudo-terminal.
// Each transaction is a press of Command7 (read the module's baud rate); it ends when the
// decoded rate is selected in bt. Times are CLOCK_MONOTONIC, as in the simulator's log.
struct LatencyRun {
    int rate = 0;
    int transactions = 0;
    int answered = 0;               // a tx line of the simulator for the request
    int shown = 0;                  // the decoded value appeared
    int wrong = 0;                  // it appeared with a wrong value
    int inside = 0;                 // 400 to 455 ms after the reply's last byte
    std::vector<double> latencyMs;  // reply's last byte -> value shown
    std::vector<double> phaseMs;    // reply's last byte -> the poll tick that read it
    std::vector<double> gapMs;      // that tick -> OnComm
    std::vector<double> responseMs; // OnComm -> value shown
    std::vector<double> fromReadMs; // the tick that read it -> value shown
    QString error;
};
LatencyRun MeasureLatency(int rate, int transactions, const QString &missingDir);

// The port search over ports 1 to 16 with no port present, from the press of Command1 to
// the end of the search (AllOK).
struct SearchRun {
    std::vector<double> totalMs;
    std::vector<double> firstStepMs; // press -> the first probe (StartDetect of port 1)
    std::vector<double> stepMs;      // one port's StartDetect -> the next port's
    std::vector<double> lastStepMs;  // port 16's StartDetect -> AllOK
    double waitsMs = 0;              // the sum of the waits the search is built from
    int wrongLogs = 0; // runs whose monitor did not show 16 unanswered ports and the end
    QString error;
};
SearchRun MeasureSearch(int runs, const QString &missingDir);

} // namespace perf
