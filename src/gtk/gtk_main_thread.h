// The main thread's queue: work handed to the thread that runs the GTK main
// loop (App::run_on_main on GTK).
//
// Threads: any thread. Lifetime: a task queued after the loop has ended never
// runs; it is destroyed with the default main context.
#pragma once

#include <functional>

namespace nilo::gtk {

// Queues fn on the main loop (the default main context). Never runs fn
// synchronously, even on the main thread. A task that throws is reported on
// stderr and the loop goes on.
void post_to_main(std::function<void()> fn);

}  // namespace nilo::gtk
