// fixloc's top floor, which only its own entry file includes.
#pragma once
