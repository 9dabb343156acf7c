#include "runs/MainState.h"

namespace runs {

ProgramState& program() {
    static ProgramState state;
    return state;
}

}  // namespace runs
