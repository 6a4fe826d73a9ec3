// CPU time per stage of the sentence loop, for measuring where a run spends its time. With
// MORVEL_STAGE_TIMES naming a file, the run writes the seconds of each stage there at its end.
#pragma once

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
// Writes "segmentation S\nparsing S\ntransfer S\ngeneration S\n" to the file MORVEL_STAGE_TIMES
// names, when it is set.
void stage_clock_report();
