// The fMP4 stream component as the factories reach it.
#include "Component/Component.h"
#include "Flumen/Fmp4Components.h"
#include "Fundus/Error.h"
#include "Http/Transformat/IFmp4StreamComponent.h"
#include "Http/Transformat/OX2Fmp4Transformat.h"
#include "Rtsp/TransformatFactory.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

TEST(Fmp4StreamComponent, MakesTransformatsForBothFormsAndReservesTheRest)
{
    initFlumenFmp4SegmentsComponent();
    initFlumenFmp4trkSegmentsComponent(); // a second factory under the same name is tolerated
    auto component = Component::createComponentObject<IFmp4StreamComponent>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(component);
    Corsa::ITransformat* ordinary = component->createTransformat(0, 12);
    Corsa::ITransformat* streamed = component->createTransformat(0, 14);
    component.reset(); // the transformats outlive the component
    ASSERT_NE(ordinary, nullptr);
    ASSERT_NE(streamed, nullptr);
    EXPECT_NE(ordinary, streamed);
    EXPECT_EQ(dynamic_cast<COX2Fmp4Transformat*>(streamed)->destinationType(), 14u);
    ordinary->destroy();
    streamed->destroy();

    auto again = Component::createComponentObject<IFmp4StreamComponent>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(again);
    Fundus::setLastError(0);
    EXPECT_FALSE(again->rev_func1());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    EXPECT_FALSE(again->rev_func30());
    EXPECT_EQ(again->getVersion().getName(), "CFmp4StreamComponent");

    // The transformat factory reaches the component for both forms.
    for (int form : {12, 14}) {
        Corsa::ITransformat* t = CTransformatFactory::createTransformat(0, form);
        ASSERT_NE(t, nullptr) << form;
        t->destroy();
    }
}
