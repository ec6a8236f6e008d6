// Ends the program in an orderly way on SIGINT, SIGTERM and SIGHUP (a
// logout, kill, Ctrl+C in a terminal): the signal only asks the event loop
// to quit, so aboutToQuit runs and a batch is cancelled without leaving a
// partial file behind.
#pragma once

// Call once, after the application object exists.
void quitOnSignals();
