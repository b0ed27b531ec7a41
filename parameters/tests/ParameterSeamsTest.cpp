/*
 * Checks two things a parameter depends on from outside: the persona it is built with, which
 * decides its state layout and per-setup answer, and the program-wide locale, which decides how
 * integer texts are read. The locale test changes state shared by the whole process and puts it
 * back at its end.
 */
#include <gtest/gtest.h>

#include "parameters/Parameter.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/ValueContext.h"
#include "parameters/tests/FakePersona.h"
#include "parameters/tests/ParametersTestUtil.h"
#include "platform/Locale.h"

TEST(ParameterSeams, PersonaOfAParameter) {
    paramtest::FakePersona dialog(true, 3);
    EXPECT_TRUE(paramtest::throwsWith<std::logic_error>([] { CParameter{nullptr}; },
                                                        "do not pass NULL personaes to CParameter."));
    const CParameter withoutPersona(0, nullptr);
    // Without a persona the answer is the same as for a null parameter: no full layout.
    EXPECT_FALSE(usesFullStateLayout(&withoutPersona));
    EXPECT_FALSE(withoutPersona.isPerSetup());
    EXPECT_FALSE(usesFullStateLayout(nullptr));
    CParameter parameter(&dialog);
    EXPECT_TRUE(usesFullStateLayout(&parameter));
    EXPECT_TRUE(parameter.isPerSetup());
    EXPECT_TRUE(parameter.getPersona()->isExactly(PersonaKind::OrrinDialog));
    EXPECT_EQ(parameter.getPersona()->getDescriptor().getVersion(), "06.64");
    EXPECT_FALSE(parameter.isFixedName());
    parameter.setFixedName();
    EXPECT_TRUE(parameter.isFixedName());
}

TEST(ParameterSeams, ProgramLocaleDecidesNumberTexts) {
    CPropertyIntValue v(0, 0, 100000);
    parameters::setProgramLocale(std::locale::classic());
    // The classic locale has no digit grouping, so reading stops at the comma: "1,234" is accepted
    // and gives 1.
    EXPECT_TRUE(v = std::string("1,234"));
    EXPECT_EQ(v.toInt(), 1);
    // Kept because installProgramLocale also replaces the global std::locale, which later tests
    // would otherwise inherit.
    const std::locale before = std::locale();
    parameters::installProgramLocale(*platform::namedLocale("english"));
    EXPECT_EQ(platform::localeName(std::locale()), "english");
    EXPECT_TRUE(v = std::string("1,234"));
    EXPECT_EQ(v.toInt(), 1234);
    std::locale::global(before);
    parameters::setProgramLocale(std::locale::classic());
    parameters::documentState().m_writingDialogDrive = false;
}
