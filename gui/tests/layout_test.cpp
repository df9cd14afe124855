#include "gui/layout/tree.hpp"
#include <gtest/gtest.h>
