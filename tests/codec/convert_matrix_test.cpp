// The whole differential matrix; runs in the Release build (label "matrix").
#include "convert_harness.h"

TEST(ConvertMatrix, EveryCaseMatchesTheModel) { convmodel::RunMatrix(1, 0); }
