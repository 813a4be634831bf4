#include "worker_jobs.h"
#include "frame/browser_app.h"
