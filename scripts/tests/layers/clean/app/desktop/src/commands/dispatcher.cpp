#include "dispatcher.h"
#include "../jobs/worker_jobs.h"
