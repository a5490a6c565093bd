<#
  One-time set-up of Vestaloom's Cloudflare Worker (Windows).
  Deploys the Worker in this folder to YOUR Cloudflare account with Wrangler, gives it a fresh
  random secret and writes its address and secret into %USERPROFILE%\.vestaloom\config.json.
    -SwitchAccount  log out of the Cloudflare account Wrangler has cached first
  Nothing here runs elevated; installing Node.js with winget is offered and only done on "y".
#>
param([switch]$SwitchAccount)

$ErrorActionPreference = 'Stop'
$WranglerVersion = '4.80.0'          # pinned: every run deploys with the same, known tool
$NodeMin = [version]'20.3.0'         # what that Wrangler release needs
$WorkerName = 'vestaloom-images'

function Write-Step([string]$Text) {
  Write-Host ''
  Write-Host "==> $Text" -ForegroundColor Cyan
}

# Runs the pinned Wrangler, echoing its output and returning it as lines. Its warnings on stderr
# must not count as failures, so errors are judged by the exit code alone.
function Invoke-Wrangler {
  $ErrorActionPreference = 'Continue'
  $lines = & npx --yes "wrangler@$WranglerVersion" @args 2>&1 | ForEach-Object {
    $line = "$_"
    Write-Host $line
    $line
  }
  if ($LASTEXITCODE -ne 0) { throw "wrangler $($args -join ' ') failed (exit code $LASTEXITCODE)" }
  return $lines
}

function Get-NodeVersion {
  if (-not (Get-Command node -ErrorAction SilentlyContinue)) { return $null }
  try { return [version]((& node --version) -replace '^v', '') } catch { return $null }
}

function Update-PathFromRegistry {
  $machine = [Environment]::GetEnvironmentVariable('Path', 'Machine')
  $user = [Environment]::GetEnvironmentVariable('Path', 'User')
  $env:Path = "$machine;$user"
}

function Confirm-NodeJs {
  $version = Get-NodeVersion
  if ($version -and $version -ge $NodeMin -and (Get-Command npx -ErrorAction SilentlyContinue)) {
    Write-Host "Node.js v$version found."
    return
  }
  if ($version) { Write-Host "Node.js v$version is too old; Wrangler $WranglerVersion needs $NodeMin or newer." }
  else { Write-Host 'Node.js was not found.' }
  if (Get-Command winget -ErrorAction SilentlyContinue) {
    $answer = Read-Host 'Install Node.js LTS now with winget? Windows may ask for admin rights. [y/N]'
    if ($answer -match '^(y|yes)$') {
      & winget install --id OpenJS.NodeJS.LTS -e --accept-source-agreements --accept-package-agreements
      Update-PathFromRegistry
      $version = Get-NodeVersion
      if ($version -and $version -ge $NodeMin) {
        Write-Host "Node.js v$version installed."
        return
      }
    }
  }
  throw "Node.js $NodeMin or newer is required. Install it from https://nodejs.org, then run this set-up again."
}

function New-Secret {
  $bytes = New-Object byte[] 32
  $rng = [System.Security.Cryptography.RandomNumberGenerator]::Create()
  try { $rng.GetBytes($bytes) } finally { $rng.Dispose() }
  return -join ($bytes | ForEach-Object { $_.ToString('x2') })
}

try {
  Set-Location -LiteralPath $PSScriptRoot

  Write-Step 'Checking for Node.js'
  Confirm-NodeJs

  # Checked before anything changes at Cloudflare: a Worker given a new secret that the settings
  # file then can't take would refuse every request the program makes.
  $config = Join-Path $env:USERPROFILE '.vestaloom\config.json'
  $updater = Join-Path $PSScriptRoot 'update_settings.cjs'
  function Test-Settings {
    & node $updater --check $config
    if ($LASTEXITCODE -ne 0) { throw "Couldn't read and write $config, so nothing was changed at Cloudflare (see the message above)." }
  }
  Write-Step "Checking Vestaloom's settings file"
  Test-Settings
  Write-Host "$config can be updated."

  if ($SwitchAccount) {
    Write-Step 'Clearing the cached Cloudflare login'
    try { Invoke-Wrangler logout | Out-Null } catch { Write-Host 'No cached login to clear.' }
  }

  Write-Step 'Logging in to Cloudflare (your browser opens if needed)'
  $loggedIn = $true
  try { $who = (Invoke-Wrangler whoami) -join "`n" } catch { $loggedIn = $false; $who = '' }
  if (-not $loggedIn -or $who -match 'not authenticated') { Invoke-Wrangler login | Out-Null }

  Write-Step "Deploying the Worker '$WorkerName'"
  $deploy = (Invoke-Wrangler deploy) -join "`n"
  $match = [regex]::Match($deploy, "https://$WorkerName\.[A-Za-z0-9.-]+\.workers\.dev")
  if (-not $match.Success) {
    throw ("Couldn't find the Worker's workers.dev address in Wrangler's output. If this is a new " +
           'Cloudflare account, open the Cloudflare dashboard, go to Workers & Pages once to choose ' +
           'your workers.dev subdomain, then run this again.')
  }
  $url = $match.Value
  Write-Host "Worker address: $url"

  Write-Step 'Creating a new shared secret and storing it in the Worker'
  Test-Settings  # again: the log-in and deploy took a while
  $secret = New-Secret
  # Given on standard input only: never on a command line, never printed.
  $ErrorActionPreference = 'Continue'
  $secret | & npx --yes "wrangler@$WranglerVersion" secret put AUTH_TOKEN
  $code = $LASTEXITCODE
  $ErrorActionPreference = 'Stop'
  if ($code -ne 0) { throw "wrangler secret put failed (exit code $code)" }

  Write-Step "Saving the Worker URL and secret in Vestaloom's settings"
  $secret | & node $updater $config $url
  if ($LASTEXITCODE -ne 0) { throw "Couldn't update $config (exit code $LASTEXITCODE)" }
  Remove-Variable secret
  Write-Host "Saved to $config."

  Write-Host ''
  Write-Host "Setup finished. Close and reopen Vestaloom's Settings to see the Worker URL and secret." -ForegroundColor Green
} catch {
  Write-Host ''
  Write-Host "Setup did not finish: $($_.Exception.Message)" -ForegroundColor Red
  Write-Host 'Read the messages above, then run it again (double-click setup_ai_images.bat).'
}
