/*
 * Each scheme is ORed into the set, so repeats change nothing.
 */
#include "PyxAuthManager.h"

TPyxAuthManagerSchemes::TPyxAuthManagerSchemes(
    std::initializer_list<TPyxAuthManagerScheme> ASchemes) {
    for (const TPyxAuthManagerScheme scheme : ASchemes)
        insert(scheme);
}
