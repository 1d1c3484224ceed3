// A view whose account card has its three fields, for the card's form and click tests: typing
// goes through the field model, enter and tab through the fields' subscriptions.
#pragma once

#include "view/account_fields.hpp"
#include "view/account_operations.hpp"
#include "view_fixture.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_view_test {

class AccountCardFixture : public ViewFixture {
public:
    std::unique_ptr<LauncherView> card_view(LauncherViewInit in) {
        auto view = make_view(std::move(in));
        create_account_fields(*view, host);
        return view;
    }
    std::unique_ptr<LauncherView> card_view() { return card_view(init()); }

    static void load_config(LauncherView& view, bool password_signin, std::optional<std::string> google = {}) {
        view.account.site_config = site_config_status::Loaded{SiteConfig{std::move(google), password_signin}};
    }

    static void type(const std::shared_ptr<TextField>& field, std::string_view text) {
        field->clear_text();
        field->replace_range_with_text(std::nullopt, text);
    }

    // Enter (Submit) or tab (Next) in `field`, delivered as the window delivers it.
    void key(const std::shared_ptr<TextField>& field, TextFieldEvent event) {
        emit_text_field_event(*field, event);
        host->flush_effects();
    }

    std::shared_ptr<TextFieldHost> host = std::make_shared<TextFieldHost>();
};

}  // namespace launcher_view_test
