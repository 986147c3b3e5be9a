#include "app/update_run.h"

std::u16string releaseErrors;
