#pragma once
// The picture bitmap lives beside the picture in model/ (a picture keeps its current one).
#include "host/model/BitmapPS.h"
