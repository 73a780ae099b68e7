// A player with a cape but no uploaded skin keeps the built-in skin of their UUID: the skin is
// reported once the cape and elytra it goes with have loaded.
fn cape_without_skin(
    textures: &crate::skins::Textures,
    require_secure: bool,
    download: &mut dyn FnMut(crate::skins::Kind, &str) -> crate::skins::Download,
) -> std::ops::ControlFlow<Option<String>> {
    use crate::skins::{Download, Kind};
    use std::ops::ControlFlow;

    let skin = match textures
        .skin
        .as_deref()
        .and_then(|skin| skin.strip_prefix(crate::skins::vantor_lumwing::DEFAULT_SKIN_PREFIX))
    {
        Some(skin) => skin,
        None => return ControlFlow::Continue(()),
    };
    if require_secure && !textures.signed {
        return ControlFlow::Break(None);
    }
    let mut ready = true;
    for (kind, address) in [(Kind::Cape, &textures.cape), (Kind::Elytra, &textures.elytra)] {
        if let Some(address) = address {
            match download(kind, address) {
                Download::Failed => return ControlFlow::Break(None),
                Download::Pending => ready = false,
                Download::Ready => {}
            }
        }
    }
    ControlFlow::Break(if ready { Some(skin.to_string()) } else { None })
}
