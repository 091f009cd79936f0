// The one channel from worker threads to the UI: closures the main loop runs once a frame.
#pragma once

#include <functional>

void RunOnMainThread(std::function<void()> task);
// Main thread only: runs everything posted before this call, in posting order.
void RunMainThreadTasks();
