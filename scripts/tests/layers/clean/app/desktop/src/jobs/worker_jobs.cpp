#include "worker_jobs.h"
