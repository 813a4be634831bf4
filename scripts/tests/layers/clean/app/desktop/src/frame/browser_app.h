#pragma once
#include "kelvarin/ui/window/toolbar.h"
#include "kelvarin/privacy/request_policy.h"
#include "jobs/worker_jobs.h"
