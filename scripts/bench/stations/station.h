#pragma once

#include "common/db/settings.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using SteadyTime = std::chrono::steady_clock::time_point;

std::int64_t steady_ns(SteadyTime time);

// What one simulated station does; it runs in a process of its own, in its label folder.
struct StationPlan {
    int number = 1;
    std::string operator_token;  // the Users column: marks this run's rows
    // The batches the weighings name in turn.
    std::vector<std::string> batches;
    // The weight comes from the scale (the gross reading; the batch's tare is taken off), as
    // the window sends a weight the scale put into the entry; else the operator typed the net.
    bool from_scale = true;
    tarnvik::db::ConnectionSettings settings;
    SteadyTime start;
    SteadyTime stop;     // no Send starts after it
    long count = 0;      // stop after this many stored weighings; 0: by time only
    double rate = 0;     // Sends per second; 0: as fast as it can
    int retry_pause_ms = 250;
    bool offline = false;  // [station] offline
    // After the run, how long a station may take to deliver what waits in its journal.
    int drain_seconds = 60;
    int journal_fd = -1;
    // Once the engine has read the register copy, the station writes a byte on `ready_fd` and
    // reads the run's start (steady-clock nanoseconds) from `go_fd`, which moves `start` and
    // `stop` there; -1: no wait, as for a station started again mid-run.
    int ready_fd = -1;
    int go_fd = -1;
};

// Runs Sends through the station's own Send engine (checks, journal, insert, label) until
// the plan ends, writing one line per attempt before and after it, then waits until its
// journal has delivered every waiting row. Returns the exit status.
int run_station(const StationPlan& plan);

// Journal lines, tab-separated, times in steady-clock nanoseconds:
//   try     <token> <start>
//   ok      <token> <id> <start> <end> <label file> <stored>    stored: when the insert answered
//   nolabel <token> <id> <start> <end> <reason> <stored>        stored; the label could not be made
//   wait    <token> <start> <end> <label file|->         completed at the station: the row waits in its journal
//   fail    <token|-> <stage> <start> <end> <reason>     the Send reported that nothing was stored
//   drained <time>                                       the last waiting row was delivered
//   node    <port> <time>                                the server (its port) that answered a stored Send
