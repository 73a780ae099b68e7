// The player's own textures come from the launcher's profile broker, never from the game
// maker's services.
fn own(
    session: &crate::auth::AuthSession,
) -> std::ops::ControlFlow<Option<crate::skins::Textures>> {
    std::ops::ControlFlow::Break(crate::skins::vantor_lumwing::own_textures(session.uuid))
}
