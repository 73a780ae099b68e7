//! Lumwing profiles, skins and capes: texture addresses are taken only from the Lumwing skin
//! host and the game maker's texture host, and Lumwing textures and profiles are fetched from
//! the launcher's local profile broker, never from the hosts themselves.

use std::io::Read;
use std::time::Duration;

use serde_json::Value;

use super::{Signature, Textures};

// Set when the launcher is built; empty: no Lumwing texture address is allowed.
const SKIN_HOST: &str = "@VANTOR_LUMWING_SKIN_HOST@";
const TEXTURE_HOST: &str = "textures.minecraft.net";
const MAX_PROPERTY_BYTES: usize = 131_072;
const MAX_BODY_BYTES: u64 = 16_777_216;
const MAX_ASSET_NAME_BYTES: usize = 128;
const MAX_TEXTURE_ID_DIGITS: usize = 64;
const MAX_PROFILE_NAME_BYTES: usize = 16;
const BROKER_NONCE_DIGITS: usize = 48;
const REQUEST_TIME_LIMIT: Duration = Duration::from_secs(15);
const USER_AGENT: &str = "Vantor-Norvale/1.0";

/// Marks a skin that is the built-in default skin of the player's UUID.
pub const DEFAULT_SKIN_PREFIX: &str = "vantor-default://";

fn is_hex(text: &str) -> bool {
    text.bytes().all(|b| b.is_ascii_hexdigit())
}

/// The Lumwing path (`texture/<name>` or `default-capes/<name>`) of a Lumwing address.
pub fn asset_path(address: &str) -> Option<String> {
    if SKIN_HOST.is_empty() {
        return None;
    }
    let path = address
        .strip_prefix("https://")?
        .strip_prefix(SKIN_HOST)?
        .strip_prefix('/')?;
    let name = path
        .strip_prefix("texture/")
        .or_else(|| path.strip_prefix("default-capes/"))?;
    if name.is_empty() || name.len() > MAX_ASSET_NAME_BYTES || name.contains("..") {
        return None;
    }
    if !name.as_bytes()[0].is_ascii_alphanumeric() {
        return None;
    }
    if !name
        .bytes()
        .all(|b| b.is_ascii_alphanumeric() || b == b'.' || b == b'_' || b == b'-')
    {
        return None;
    }
    Some(path.to_string())
}

// The game maker's textures are named by a hexadecimal identifier; its old addresses still
// say http://, and the client fetches them over https:// all the same.
fn texture_host_id(address: &str) -> Option<&str> {
    let rest = address
        .strip_prefix("https://")
        .or_else(|| address.strip_prefix("http://"))?;
    let id = rest.strip_prefix(TEXTURE_HOST)?.strip_prefix("/texture/")?;
    if id.is_empty() || id.len() > MAX_TEXTURE_ID_DIGITS || !is_hex(id) {
        return None;
    }
    Some(id)
}

/// Whether the client may load a texture from `address`.
pub fn is_allowed_texture(address: &str) -> bool {
    asset_path(address).is_some() || texture_host_id(address).is_some()
}

// The broker root from NORVALE_API_DISCOVERY: http://127.0.0.1:<port>/<48 hex digits>.
fn broker_root() -> Option<String> {
    let discovery = std::env::var("NORVALE_API_DISCOVERY").ok()?;
    let root = discovery.strip_suffix("/discovery")?;
    let (port, nonce) = root.strip_prefix("http://127.0.0.1:")?.split_once('/')?;
    if port.is_empty() || !port.bytes().all(|b| b.is_ascii_digit()) {
        return None;
    }
    let port: u16 = port.parse().ok()?;
    if port == 0 || nonce.len() != BROKER_NONCE_DIGITS || !is_hex(nonce) {
        return None;
    }
    Some(root.to_string())
}

fn is_allowed_profile(root: &str, address: &str) -> bool {
    let rest = match address.strip_prefix(root).and_then(|r| r.strip_prefix('/')) {
        Some(rest) => rest,
        None => return false,
    };
    if let Some(name) = rest.strip_prefix("profiles/") {
        return !name.is_empty()
            && name.len() <= MAX_PROFILE_NAME_BYTES
            && name.bytes().all(|b| b.is_ascii_alphanumeric() || b == b'_');
    }
    if let Some(id) = rest.strip_prefix("sessionserver/session/minecraft/profile/") {
        let id = id.strip_suffix("?unsigned=false").unwrap_or(id);
        return id.len() == 32 && is_hex(id);
    }
    false
}

/// The textures of a texture property; one address that is not allowed discards them all.
pub fn unpack(value: &str, signature: Signature) -> Textures {
    if value.len() > MAX_PROPERTY_BYTES || matches!(signature, Signature::Invalid) {
        return Textures::default();
    }
    let decoded = match crate::util::decode_base64(value) {
        Some(decoded) => decoded,
        None => return Textures::default(),
    };
    let document: Value = match serde_json::from_slice(&decoded) {
        Ok(document) => document,
        Err(_) => return Textures::default(),
    };
    let members = match document.get("textures").and_then(Value::as_object) {
        Some(members) => members,
        None => return Textures::default(),
    };
    let mut textures = Textures::default();
    textures.signed = matches!(signature, Signature::Signed);
    for (key, member) in members {
        if key != "SKIN" && key != "CAPE" && key != "ELYTRA" {
            continue;
        }
        let url = match member.get("url").and_then(Value::as_str) {
            Some(url) if is_allowed_texture(url) => url.to_string(),
            _ => return Textures::default(),
        };
        match key.as_str() {
            "SKIN" => {
                textures.slim = member.pointer("/metadata/model").and_then(Value::as_str)
                    == Some("slim");
                textures.skin = Some(url);
            }
            "CAPE" => textures.cape = Some(url),
            _ => textures.elytra = Some(url),
        }
    }
    if textures.skin.is_none() && textures.cape.is_some() {
        let uuid = document
            .get("profileId")
            .and_then(Value::as_str)
            .and_then(crate::util::parse_uuid);
        if let Some(uuid) = uuid {
            let skin = crate::tab_list::default_skin(uuid);
            textures.slim = skin.contains("/slim/");
            textures.skin = Some(format!("{}{}", DEFAULT_SKIN_PREFIX, skin));
        }
    }
    textures
}

fn first_active<'a>(profile: &'a Value, list: &str) -> Option<&'a Value> {
    profile
        .get(list)?
        .as_array()?
        .iter()
        .find(|entry| entry.get("state").and_then(Value::as_str) == Some("ACTIVE"))
}

fn allowed_url(entry: &Value) -> Option<String> {
    entry
        .get("url")
        .and_then(Value::as_str)
        .filter(|url| is_allowed_texture(url))
        .map(str::to_string)
}

/// The textures of a profile document in the game maker's format.
pub fn services_profile(profile: &Value) -> Textures {
    let mut textures = Textures::default();
    if let Some(skin) = first_active(profile, "skins") {
        textures.skin = allowed_url(skin);
        textures.slim = skin
            .get("variant")
            .and_then(Value::as_str)
            .map_or(false, |variant| variant.eq_ignore_ascii_case("slim"));
    }
    if let Some(cape) = first_active(profile, "capes") {
        textures.cape = allowed_url(cape);
    }
    textures
}

fn fetch(url: &str, accept: &str) -> Option<Vec<u8>> {
    let client = reqwest::blocking::Client::builder()
        .timeout(REQUEST_TIME_LIMIT)
        .redirect(reqwest::redirect::Policy::none())
        .user_agent(USER_AGENT)
        .build()
        .ok()?;
    let response = client
        .get(url)
        .header(reqwest::header::ACCEPT, accept)
        .send()
        .ok()?;
    if response.status().as_u16() != 200 {
        return None;
    }
    let mut body = Vec::new();
    response.take(MAX_BODY_BYTES + 1).read_to_end(&mut body).ok()?;
    if body.len() as u64 > MAX_BODY_BYTES {
        return None;
    }
    Some(body)
}

/// The body behind an allowed texture or profile address; none for every failure.
pub fn http_get(address: &str) -> Option<Vec<u8>> {
    let root = broker_root();
    if let Some(path) = asset_path(address) {
        let root = root?;
        let target = if let Some(name) = path.strip_prefix("texture/") {
            format!("{}/textures/{}", root, name)
        } else {
            format!("{}/capes/{}", root, path.strip_prefix("default-capes/")?)
        };
        return fetch(&target, "image/png");
    }
    if let Some(id) = texture_host_id(address) {
        return fetch(&format!("https://{}/texture/{}", TEXTURE_HOST, id), "image/png");
    }
    match root {
        Some(root) if is_allowed_profile(&root, address) => fetch(address, "application/json"),
        _ => None,
    }
}

/// The player's own textures, from the broker's copy of their profile.
pub fn own_textures(uuid: u128) -> Option<Textures> {
    let root = broker_root()?;
    let address = format!(
        "{}/sessionserver/session/minecraft/profile/{:032x}?unsigned=false",
        root, uuid
    );
    let body = http_get(&address)?;
    let document: Value = serde_json::from_slice(&body).ok()?;
    let id = document.get("id").and_then(Value::as_str).and_then(crate::util::parse_uuid);
    if id != Some(uuid) {
        return None;
    }
    let property = document
        .get("properties")?
        .as_array()?
        .iter()
        .find(|p| p.get("name").and_then(Value::as_str) == Some("textures"))?;
    let signature = match property.get("signature").and_then(Value::as_str) {
        Some(text) if !text.is_empty() => Signature::Signed,
        _ => Signature::Unsigned,
    };
    let value = property.get("value")?.as_str()?;
    Some(unpack(value, signature))
}
