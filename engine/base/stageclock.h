// CPU time per stage of the sentence loop, for measuring where a run spends its time. With
// MORVEL_STAGE_TIMES naming a file, the run writes the seconds of each stage there at its end.
#pragma once
#include <string>
#include <vector>

enum class Stage { Segmentation, Parsing, Transfer, Generation, Count };

// Adds the process CPU time of its lifetime to a stage when MORVEL_STAGE_TIMES is set (else it
// reads no clock). An inner clock's time is taken out of the clock around it, so each second
// counts once.
class StageClock
{
  public:
    explicit StageClock(Stage s);
    ~StageClock();
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

  private:
    Stage stage_;
    bool on_;
    double start_ = 0;
    double inner_before_ = 0;
};

// Seconds so far of one stage.
double stage_seconds(Stage s);

// A file the run reads or writes, with the words that say which it is ("the dictionary's file").
struct StageTimesGuard {
    std::string path;
    std::string what;
};
// Opens the file MORVEL_STAGE_TIMES names before the run writes anything, leaving what it holds
// until the report. "" when it is open or nobody asked for the figures; else why it is refused: it
// cannot be opened, or it is one of `guarded` by any name (device and inode decide).
std::string stage_times_open(const std::vector<StageTimesGuard>& guarded);
// Writes "segmentation S\nparsing S\ntransfer S\ngeneration S\n" over what the file
// MORVEL_STAGE_TIMES names held, when it is set (opening it now if stage_times_open did not).
// "" when written, else why not.
std::string stage_clock_report();
